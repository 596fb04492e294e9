# The WebAssembly build's tests: the build machine's own test binary
# (PLOVEX_HOST_TESTS, from the release preset) runs each of its end-to-end
# tests on plovex.wasm and plovex-ics.wasm under node, one CTest test each,
# so that what WASI cannot show is reported skipped with its reason.
set(PLOVEX_HOST_TESTS "${PROJECT_SOURCE_DIR}/build/release/tests/plovex_tests" CACHE FILEPATH
  "The build machine's test binary, which runs the modules under node")
set(suites "RunFiles.*:Cases/Run.*:Hostile.*:*/Hostile.*:Faults.*:Cases/PosixRun.*:IcsRun.*:Cases/IcsFault.*:Ics.*")
set(script ${CMAKE_CURRENT_SOURCE_DIR}/wasi/host_tests.sh)
set(names "")
if(EXISTS ${PLOVEX_HOST_TESTS})
  execute_process(COMMAND ${PLOVEX_HOST_TESTS} --gtest_list_tests --gtest_filter=${suites}
    OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
  if(listed EQUAL 0)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line ${lines})
      if(line MATCHES "^([^ #]+\\.)")
        set(suite ${CMAKE_MATCH_1})
      elseif(line MATCHES "^  ([^ #]+)")
        list(APPEND names ${suite}${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
endif()
if(names STREQUAL "")
  # Said at test time, so that a host build made later is not missed.
  add_test(NAME wasi_host_tests COMMAND sh ${script} ${PLOVEX_HOST_TESTS} $<TARGET_FILE:plovex>
    $<TARGET_FILE:plovex-ics> ${suites})
  set_tests_properties(wasi_host_tests PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()
foreach(name ${names})
  add_test(NAME wasi/${name} COMMAND sh ${script} ${PLOVEX_HOST_TESTS} $<TARGET_FILE:plovex>
    $<TARGET_FILE:plovex-ics> ${name})
  set_tests_properties(wasi/${name} PROPERTIES SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
