# Runs inside cpack after the files are staged: moves the zsh completion to
# the directory that Debian's zsh searches for packaged completions.
set(zsh_dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/zsh")
if(EXISTS "${zsh_dir}/site-functions/_harbor-bell")
  file(MAKE_DIRECTORY "${zsh_dir}/vendor-completions")
  file(RENAME "${zsh_dir}/site-functions/_harbor-bell" "${zsh_dir}/vendor-completions/_harbor-bell")
  file(REMOVE_RECURSE "${zsh_dir}/site-functions")
endif()
