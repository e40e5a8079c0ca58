# The shipped programs carry no fault injection: the fault layer is the
# tests' own (scrap_platform_faults), and the programs do not link it.
# Run as: cmake -DNM=<nm> -DPROGRAMS="<program>;..." -P check_no_faults.cmake
cmake_minimum_required(VERSION 3.25)
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${NM} -C ${program} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${program}")
  endif()
  # A plain search for each name (a regular expression over the whole list
  # of a sanitised build's symbols, several megabytes, takes many minutes).
  set(found "")
  foreach(name set_file_fault file_call_count set_file_call_hook FaultLayer FileFault)
    string(FIND "${symbols}" "${name}" at)
    if(NOT at EQUAL -1)
      math(EXPR from "${at} - 200")
      if(from LESS 0)
        set(from 0)
      endif()
      string(SUBSTRING "${symbols}" ${from} 400 around)
      string(APPEND found "\n  ${name}, in: ...${around}...")
    endif()
  endforeach()
  if(found)
    message(FATAL_ERROR "${program} carries fault injection:${found}")
  endif()
endforeach()
message(STATUS "no fault injection in ${PROGRAMS}")
