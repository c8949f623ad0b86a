# Included by ctest after a test program's cases are discovered (see
# brisel_test), with brisel_order_list naming them: gives the cases listed in
# cmake/test_costs.txt their seconds as COST, so ctest -j starts the long
# ones first instead of leaving one core on a browser test at the end while
# the other idles. Once ctest has timed a run of its own
# (Testing/Temporary/CTestCostData.txt), its figures take over.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/test_costs.txt" _brisel_costs REGEX "^[0-9]")
foreach(_brisel_line IN LISTS _brisel_costs)
  string(REGEX MATCH "^([0-9]+) (.+)$" _brisel_m "${_brisel_line}")
  list(FIND brisel_order_list "${CMAKE_MATCH_2}" _brisel_at)
  if(NOT _brisel_at EQUAL -1)
    set_tests_properties("${CMAKE_MATCH_2}" PROPERTIES COST ${CMAKE_MATCH_1})
  endif()
endforeach()
# Tests that drive chromium take one "chromium" slot each; the slots are
# only counted when ctest is given a resource file (scripts/test writes one).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/chromium_tests.txt" _brisel_chromium REGEX "^[A-Za-z]")
foreach(_brisel_name IN LISTS _brisel_chromium)
  list(FIND brisel_order_list "${_brisel_name}" _brisel_at)
  if(NOT _brisel_at EQUAL -1)
    set_tests_properties("${_brisel_name}" PROPERTIES RESOURCE_GROUPS "chromium:1")
  endif()
endforeach()
