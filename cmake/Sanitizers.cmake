# RUNHOUND_SANITIZE=address,undefined builds every target with those
# sanitizers; undefined behaviour aborts instead of only printing.
if(RUNHOUND_SANITIZE)
  add_compile_options(-fsanitize=${RUNHOUND_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RUNHOUND_SANITIZE})
endif()

# RUNHOUND_FUZZ=ON builds everything with coverage for libFuzzer and with
# ASan+UBSan; the fuzz targets add libFuzzer's main when they link.
if(RUNHOUND_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RUNHOUND_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
  endif()
  if(RUNHOUND_SANITIZE)
    message(FATAL_ERROR "RUNHOUND_FUZZ brings its own sanitizers; leave RUNHOUND_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
