# RUNHOUND_SANITIZE=address,undefined builds every target with those
# sanitizers; undefined behaviour aborts instead of only printing.
if(RUNHOUND_SANITIZE)
  add_compile_options(-fsanitize=${RUNHOUND_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RUNHOUND_SANITIZE})
endif()
