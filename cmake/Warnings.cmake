# Warning flags for the project's own targets; third-party headers come in
# as system includes and are not subject to them.
add_library(runhound_warnings INTERFACE)
target_compile_options(runhound_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
if(RUNHOUND_WERROR)
  target_compile_options(runhound_warnings INTERFACE -Werror)
endif()
