# Writes OUT, the C++ source holding the page as the program serves it
# (through embed.cmake), from the front-end's sources in DIR.
#
# With ESBUILD: the modules bundled into main.js and the few modules the
# browser tests import on their own (ENTRIES, a ;-list), their shared code
# in chunks, so a page loads a handful of files rather than ninety (over
# HTTP/1.1 the browser fetches six at a time); the style sheets, index.html
# and theme-boot.js as they are. Without it, the sources as they are.
# Either way index.html announces every module main.js imports
# (preload.cmake), so none waits for the one importing it.
cmake_minimum_required(VERSION 3.20)
set(work ${WORK})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
if(ESBUILD)
  set(entries "")
  foreach(e main.js ${ENTRIES})
    list(APPEND entries ${DIR}/${e})
  endforeach()
  execute_process(
    COMMAND ${ESBUILD} ${entries} --bundle --splitting --format=esm --outdir=${work} --chunk-names=chunk-[hash]
            --log-level=warning
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "esbuild could not bundle the front-end")
  endif()
  file(COPY ${DIR}/theme-boot.js DESTINATION ${work})
else()
  file(GLOB js ${DIR}/*.js)
  file(COPY ${js} DESTINATION ${work})
endif()
file(GLOB css ${DIR}/*.css)
file(COPY ${css} ${DIR}/index.html DESTINATION ${work})
execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${work} -DOUT=${work}/index.html.tmp -P ${PRELOAD} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end's modules could not be announced")
endif()
file(RENAME ${work}/index.html.tmp ${work}/index.html)
file(REMOVE ${work}/index.html.tmp.new)
file(GLOB INPUTS ${work}/*.js ${work}/*.css ${work}/index.html)
include(${EMBED})
