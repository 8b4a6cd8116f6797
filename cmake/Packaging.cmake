# Installing runhound like any other command-line tool: the binary, its man
# page and shell completions, and a Debian package made by CPack.

# The man page in the tree carries the project's version on its .TH line, so
# that it reads the same unbuilt; a page that says another stops the
# configure. Debian wants it gzipped, and -n keeps the archive free of a time
# stamp so rebuilds are identical.
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/runhound.1 runhound_th REGEX "^\\.TH ")
if(NOT runhound_th MATCHES "\"runhound ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "doc/runhound.1 says ${runhound_th}: its .TH line must name "
                      "\"runhound ${PROJECT_VERSION}\", the version in CMakeLists.txt")
endif()
configure_file(${PROJECT_SOURCE_DIR}/doc/runhound.1 ${PROJECT_BINARY_DIR}/doc/runhound.1 @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/doc/runhound.1.gz
  COMMAND ${GZIP_EXECUTABLE} -9nf -k ${PROJECT_BINARY_DIR}/doc/runhound.1
  DEPENDS ${PROJECT_BINARY_DIR}/doc/runhound.1
  COMMENT "Compressing the man page")
add_custom_target(runhound_man ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/runhound.1.gz)

install(FILES ${PROJECT_BINARY_DIR}/doc/runhound.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Each completion goes where its shell looks under the install prefix.
# bash-completion and fish look in <dir>/bash-completion/completions and
# <dir>/fish/vendor_completions.d for every <dir> in XDG_DATA_DIRS and in
# ~/.local/share, so one folder serves every prefix. When XDG_DATA_DIRS is
# not set, bash-completion takes /usr/local/share:/usr/share, but Debian's
# fish takes only /usr/share (the README says what to do then).
install(FILES completions/runhound.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME runhound)
install(FILES completions/runhound.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# zsh keeps the completions of distribution packages in
# /usr/share/zsh/vendor-completions and searches <prefix>/share/zsh/site-functions
# for software installed by hand (/usr/local). The prefix is only known when
# installing (cpack installs under /usr whatever the build was configured
# with), so the folder is chosen then.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/*$\")
    set(runhound_zsh_dir vendor-completions)
  else()
    set(runhound_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${runhound_zsh_dir}\"
       TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/completions/_runhound\")")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME runhound)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "runhound maintainers <runhound@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gitea Actions runs, CI logs and releases for agents")
# One text in lines Debian's tools show as they are (a list of strings would
# be joined with semicolons).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "runhound lists a Gitea repository's newest Actions jobs, prints job logs,\n"
       "waits for the newest run to finish (exit 0 green, 2 red, 3 timeout), waits\n"
       "until the build machine is quiet enough to push, and shows releases with\n"
       "their assets and download addresses.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The log command's last resort runs the first two programs; bash reads
# the completions only through bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "openssh-client, zstd, bash-completion")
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
