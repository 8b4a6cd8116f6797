# Writes OUTPUT defining runhound::kVersion as "latest-" and the first seven
# hex digits of the source revision. Without git history the placeholder
# "latest-0000000" keeps the same shape. The file is rewritten only when the
# text changes, so an unchanged revision rebuilds nothing.
set(revision "0000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${out}" 0 7 revision)
  endif()
endif()
set(text "// Generated at build time from the source revision.\n#include \"runhound.h\"\nnamespace runhound {\nconst char* const kVersion = \"latest-${revision}\";\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
