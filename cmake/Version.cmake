# Generates <build>/generated/version.cc defining runhound::kVersion as the
# project's version (project() in CMakeLists.txt) and runhound::kRevision as
# the first seven hex digits of the source revision, read when the build is
# configured; without git history the revision is "". A commit, checkout or reset moves
# HEAD or the branch it names, and the build then configures itself again
# before it compiles, so a rebuild shows the new revision while an unchanged
# one runs no git at all. configure_file rewrites the file only when its text
# changes.
set(RUNHOUND_REVISION "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${out}" 0 7 RUNHOUND_REVISION)
  endif()
endif()

# The files that change with the checked-out commit: HEAD (which names a
# branch, or a commit when detached) and the branch's ref, a file of its own
# or a line of packed-refs. --git-path finds them in a linked worktree too,
# where HEAD is the worktree's and the refs are shared.
function(runhound_git_path name out)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR}
                          rev-parse --path-format=absolute --git-path ${name}
                  OUTPUT_VARIABLE path RESULT_VARIABLE rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
if(NOT RUNHOUND_REVISION STREQUAL "")
  runhound_git_path(HEAD head_file)
  set(depends ${head_file})
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} symbolic-ref -q HEAD
                  OUTPUT_VARIABLE branch RESULT_VARIABLE rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    runhound_git_path(${branch} ref_file)
    if(EXISTS "${ref_file}")
      list(APPEND depends ${ref_file})
    elseif(ref_file)
      # A packed ref (after git gc): the branch's next commit writes its ref
      # as a file of its own again, which changes the nearest folder above
      # (as other branches' refs there do too: a needless configure, no more).
      runhound_git_path(packed-refs packed_refs)
      list(APPEND depends ${packed_refs})
      cmake_path(GET ref_file PARENT_PATH folder)
      while(NOT IS_DIRECTORY "${folder}")
        cmake_path(GET folder PARENT_PATH folder)
      endwhile()
      list(APPEND depends ${folder})
    endif()
  endif()
  foreach(file IN LISTS depends)
    if(EXISTS "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    endif()
  endforeach()
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/version.cc.in
               ${PROJECT_BINARY_DIR}/generated/version.cc @ONLY)
