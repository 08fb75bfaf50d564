# Install rules for what a user gets besides the binary (the manual page, the
# shell completions, the user's guide) and the Debian package built from them
# with `cpack -G DEB`, which adds the files of packaging/debian.

include(GNUInstallDirs)

set(HARBOR_BELL_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion goes, relative to the prefix")
set(HARBOR_BELL_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions"
    CACHE STRING "Where the zsh completion goes, relative to the prefix")
set(HARBOR_BELL_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d"
    CACHE STRING "Where the fish completion goes, relative to the prefix")

# The manual page carries the version; it is installed compressed, as man
# expects of a packaged page. SOURCE_DATE_EPOCH, when set, fixes the date.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP HARBOR_BELL_MAN_DATE "%Y-%m-%d" UTC)
else()
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%cs
                  OUTPUT_VARIABLE HARBOR_BELL_MAN_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT HARBOR_BELL_MAN_DATE)
    string(TIMESTAMP HARBOR_BELL_MAN_DATE "%Y-%m-%d" UTC)
  endif()
endif()
set(HARBOR_BELL_MAN_PAGE "${CMAKE_BINARY_DIR}/man/harbor-bell.1")
configure_file(docs/harbor-bell.1 "${HARBOR_BELL_MAN_PAGE}" @ONLY)
# A built target that compresses source into dir/NAME.gz as Debian wants it
# (gzip -9n: no name or time stamp in the header); the .gz path goes to out_var.
function(harbor_bell_gzip target source dir out_var)
  get_filename_component(name "${source}" NAME)
  add_custom_command(
    OUTPUT "${dir}/${name}.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${dir}/${name}"
    COMMAND gzip -9 -n -f "${dir}/${name}"
    DEPENDS "${source}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${dir}/${name}.gz")
  set(${out_var} "${dir}/${name}.gz" PARENT_SCOPE)
endfunction()

harbor_bell_gzip(harbor_bell_man "${HARBOR_BELL_MAN_PAGE}" "${CMAKE_BINARY_DIR}/man/gz"
                 HARBOR_BELL_MAN_GZ)

install(FILES "${HARBOR_BELL_MAN_GZ}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES completions/harbor-bell.bash DESTINATION "${HARBOR_BELL_BASH_COMPLETION_DIR}"
        RENAME harbor-bell)
install(FILES completions/_harbor-bell DESTINATION "${HARBOR_BELL_ZSH_COMPLETION_DIR}")
install(FILES completions/harbor-bell.fish DESTINATION "${HARBOR_BELL_FISH_COMPLETION_DIR}")
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The package's changelog, compressed; its newest entry must name this version.
set(HARBOR_BELL_DEBIAN_DIR "${CMAKE_SOURCE_DIR}/packaging/debian")
file(STRINGS "${HARBOR_BELL_DEBIAN_DIR}/changelog" changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^harbor-bell \\(([^)]*)\\)" changelog_entry "${changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${changelog_head}\"; "
                      "its newest entry must be for version ${PROJECT_VERSION}")
endif()
harbor_bell_gzip(harbor_bell_changelog "${HARBOR_BELL_DEBIAN_DIR}/changelog"
                 "${CMAKE_BINARY_DIR}/debian" HARBOR_BELL_CHANGELOG_GZ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME harbor-bell)
set(CPACK_PACKAGE_VENDOR harbor-bell)
set(CPACK_PACKAGE_CONTACT "harbor-bell maintainers <maintainers@harbor-bell.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "desktop notifications for AI coding agents through terminal escape sequences")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS tmux)
set(CPACK_PACKAGE_DESCRIPTION
    "harbor-bell runs as a hook of Claude Code and Cursor and turns their events
into OSC 777 or OSC 9 notification sequences, which the terminal emulator
shows as desktop notifications. Inside tmux it writes to the client's terminal
device or through tmux's passthrough envelope. It also registers its hooks in
the agents' settings files and reports on the set-up.")
# The static binary needs nothing at run time; a dynamic build takes the
# libraries it links from shlibdeps.
if(HARBOR_BELL_STATIC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Read by deb-stage.cmake, which adds the copyright file, the changelog and,
# for the static binary, the lintian override, and moves the zsh completion.
set(CPACK_HARBOR_BELL_DEBIAN_DIR "${HARBOR_BELL_DEBIAN_DIR}")
set(CPACK_HARBOR_BELL_CHANGELOG_GZ "${HARBOR_BELL_CHANGELOG_GZ}")
set(CPACK_HARBOR_BELL_STATIC "${HARBOR_BELL_STATIC}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb-stage.cmake")

include(CPack)
