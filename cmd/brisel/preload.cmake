# Writes OUT: the front-end's index.html (in DIR) with a modulepreload link
# for every module main.js reaches through its imports. Without the links
# the browser learns of a module only once the one importing it has arrived,
# so the page waited on its modules one level of imports at a time; with
# them every module is asked for at once, beside the first.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/reach.cmake)
module_reach(${DIR} main.js seen)
list(REMOVE_ITEM seen main.js)
list(SORT seen)
set(links "")
foreach(f ${seen})
  string(APPEND links "<link rel=\"modulepreload\" href=\"${f}\">\n")
endforeach()
set(entry "<script type=\"module\" src=\"main.js\"></script>")
file(READ ${DIR}/index.html page)
string(FIND "${page}" "${entry}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "index.html no longer loads main.js as ${entry}")
endif()
string(REPLACE "${entry}" "${entry}\n${links}" page "${page}")
file(WRITE ${OUT}.new "${page}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
