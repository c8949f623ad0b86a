# Writes OUT, the C++ source holding the page as the program serves it
# (through embed.cmake), from the front-end's sources in DIR.
#
# With ESBUILD the page's code is three files, so it waits on few fetches
# (over HTTP/1.1 the browser fetches six at a time, and each fetch waits its
# turn on a busy machine): firstreads.js, the bridge and the start's reads,
# small and run as soon as it arrives; app.js, every other module in one
# file; and main.js, with the few modules the browser tests import on their
# own (ENTRIES, a ;-list), each only the exports of app.js, so the page and
# the tests share one copy of every module. Without it, the sources as they
# are. Either way the style sheets index.html links are joined, in their
# order, into one (page.css), and index.html announces every module main.js
# imports (preload.cmake), so none waits for the one importing it.
cmake_minimum_required(VERSION 3.20)
set(work ${WORK})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
if(ESBUILD)
  # One module exporting what main.js and each test entry export (their
  # names do not overlap), bundled whole but for firstreads.js, which stays
  # the one instance of the bridge. Minified: chromium parses the whole
  # file before the page's code runs, and a third less text is a third
  # less to parse (no code here reads a function's own name).
  set(entry_text "")
  foreach(e main.js ${ENTRIES})
    string(APPEND entry_text "export * from '${DIR}/${e}';\n")
  endforeach()
  file(WRITE ${work}.entry.js "${entry_text}")
  foreach(step "${work}.entry.js;--outfile=${work}/app.js;--external:./firstreads.js"
               "${DIR}/firstreads.js;--outfile=${work}/firstreads.js")
    execute_process(COMMAND ${ESBUILD} ${step} --bundle --minify --format=esm --log-level=warning
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "esbuild could not bundle the front-end")
    endif()
  endforeach()
  file(REMOVE ${work}.entry.js)
  foreach(e main.js ${ENTRIES})
    file(WRITE ${work}/${e} "export * from './app.js';\n")
  endforeach()
  file(COPY ${DIR}/theme-boot.js DESTINATION ${work})
else()
  file(GLOB js ${DIR}/*.js)
  file(COPY ${js} DESTINATION ${work})
endif()
include(${STYLESHEETS})
execute_process(COMMAND ${CMAKE_COMMAND} -DDIR=${work} -DOUT=${work}/index.html.tmp -P ${PRELOAD} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end's modules could not be announced")
endif()
file(RENAME ${work}/index.html.tmp ${work}/index.html)
file(REMOVE ${work}/index.html.tmp.new)
file(GLOB INPUTS ${work}/*.js ${work}/*.css ${work}/index.html)
include(${EMBED})
