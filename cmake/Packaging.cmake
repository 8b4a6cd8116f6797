# Installing runhound like any other command-line tool: the binary, its man
# page and shell completions, and a Debian package made by CPack.

# The man page carries the project's version; Debian wants it gzipped, and
# -n keeps the archive free of a time stamp so rebuilds are identical.
configure_file(${PROJECT_SOURCE_DIR}/doc/runhound.1 ${PROJECT_BINARY_DIR}/doc/runhound.1 @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/runhound.1.gz
  COMMAND ${GZIP_EXECUTABLE} -9nf -k ${PROJECT_BINARY_DIR}/doc/runhound.1
  DEPENDS ${PROJECT_BINARY_DIR}/doc/runhound.1
  COMMENT "Compressing the man page")
add_custom_target(runhound_man ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/runhound.1.gz)

install(FILES ${PROJECT_BINARY_DIR}/doc/runhound.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completions/runhound.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME runhound)
install(FILES completions/_runhound DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES completions/runhound.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME runhound)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "runhound maintainers <runhound@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gitea Actions runs, CI logs and releases for agents")
set(CPACK_PACKAGE_DESCRIPTION
    "runhound lists a Gitea repository's newest Actions jobs, prints job logs, waits for the "
    "newest run to finish (exit 0 green, 2 red, 3 timeout), waits until the build machine is "
    "quiet enough to push, and shows releases with their assets and download addresses.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The log command's last resort runs these two programs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client, zstd")
# dpkg-shlibdeps (dpkg-dev) reads the library dependencies off the binary;
# without it, name the ones the binary links against.
find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
find_program(FILE_EXECUTABLE file)
if(DPKG_SHLIBDEPS_EXECUTABLE AND FILE_EXECUTABLE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libcurl4, libgcc-s1, libstdc++6, libutf8proc2, zlib1g")
endif()
include(CPack)
