# What the checks of tests/cmake share: each configures and builds a small
# tree of its own in a scratch folder (cmake -P, given CORVEX_SOURCE_DIR,
# GENERATOR and MAKE_PROGRAM).

# Stops the check with the texts given, joined.
function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# Configures <tree> in <build> with the check's generator and make program;
# the project's folder goes in as CORVEX_SOURCE_DIR.
function(configure_scratch_tree tree build)
  set(make_program "")
  if(MAKE_PROGRAM)
    set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${GENERATOR} ${make_program}
                          -DCORVEX_SOURCE_DIR=${CORVEX_SOURCE_DIR}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    fail("the tree ${tree} does not configure:\n" "${out}" "${err}")
  endif()
endfunction()
