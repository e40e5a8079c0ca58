# The shipped programs carry no fault injection: the fault layer is the
# tests' own (scrap_platform_faults), and the programs do not link it.
# Run as: cmake -DNM=<nm> -DPROGRAMS="<program>;..." -P check_no_faults.cmake
cmake_minimum_required(VERSION 3.25)
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${NM} -C ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${program}")
  endif()
  string(REGEX MATCHALL "[^\n]*(set_file_fault|file_call_count|set_file_call_hook|FaultLayer|FileFault)[^\n]*"
         found "${symbols}")
  if(found)
    list(JOIN found "\n  " lines)
    message(FATAL_ERROR "${program} carries fault injection:\n  ${lines}")
  endif()
endforeach()
message(STATUS "no fault injection in ${PROGRAMS}")
