# Runs inside cpack after the files are staged and before the package is
# made: adds what only the Debian package carries, and moves the zsh
# completion to where Debian's zsh looks for packaged completions.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(stage_file source destination)
  get_filename_component(dir "${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${source}" "${destination}")
  file(CHMOD "${destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
stage_file("${CPACK_HARBOR_BELL_DEBIAN_DIR}/copyright" "${doc}/copyright")
stage_file("${CPACK_HARBOR_BELL_CHANGELOG_GZ}" "${doc}/changelog.gz")
if(CPACK_HARBOR_BELL_STATIC)
  stage_file("${CPACK_HARBOR_BELL_DEBIAN_DIR}/lintian-overrides"
             "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
endif()

# Debian's zsh keeps site-functions for the local administrator.
set(zsh_dir "${root}/share/zsh")
if(EXISTS "${zsh_dir}/site-functions/_harbor-bell")
  file(MAKE_DIRECTORY "${zsh_dir}/vendor-completions")
  file(RENAME "${zsh_dir}/site-functions/_harbor-bell" "${zsh_dir}/vendor-completions/_harbor-bell")
  file(REMOVE_RECURSE "${zsh_dir}/site-functions")
endif()
