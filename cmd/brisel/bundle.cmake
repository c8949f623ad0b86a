# Writes OUT, the C++ source holding the page as the program serves it
# (through embed.cmake), from the front-end's sources in DIR.
#
# With ESBUILD the page's code is a few minified files, so it waits on few
# fetches (over HTTP/1.1 the browser fetches six at a time, and each fetch
# waits its turn on a busy machine) and parses and runs only what the first
# drawing needs: firstreads.js, the bridge and the start's reads, small and
# run as soon as it arrives; main.js, the frame, the dashboard and the
# first-run setup, with the exports of the start's modules the browser
# tests import on their own (ENTRIES that main.js reaches), which are served
# as main.js's exports so the page and the tests share one copy of each
# module; laterscreens.js, the other screens, which main.js asks for after
# the first drawing; the other ENTRIES, each a file of its own; and the
# code these share, in chunks esbuild names. Without it, the sources as
# they are. Either way the style sheets index.html links are joined, in
# their order, into one (page.css), and index.html announces every module
# main.js imports (preload.cmake), so none waits for the one importing it.
cmake_minimum_required(VERSION 3.20)
set(work ${WORK})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
if(ESBUILD)
  # The entries main.js reaches through its imports are exported by main.js
  # itself; the others are entry points of their own.
  include(${CMAKE_CURRENT_LIST_DIR}/reach.cmake)
  module_reach(${DIR} main.js reached)
  set(entry_text "export * from '${DIR}/main.js';\n")
  set(own "")
  set(inside "")
  foreach(e ${ENTRIES})
    if(e IN_LIST reached)
      string(APPEND entry_text "export * from '${DIR}/${e}';\n")
      list(APPEND inside ${e})
    else()
      list(APPEND own ${DIR}/${e})
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${work}.entry)
  file(WRITE ${work}.entry/main.js "${entry_text}")
  # Minified: chromium parses a whole file before its code runs, and a
  # third less text is a third less to parse (no code here reads a
  # function's own name). firstreads.js stays the one instance of the bridge.
  foreach(step "${work}.entry/main.js;${DIR}/laterscreens.js;${own};--outdir=${work};--splitting;--entry-names=[name];--external:./firstreads.js"
               "${DIR}/firstreads.js;--outfile=${work}/firstreads.js")
    execute_process(COMMAND ${ESBUILD} ${step} --bundle --minify --format=esm --log-level=warning
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "esbuild could not bundle the front-end")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${work}.entry)
  foreach(e ${inside})
    file(WRITE ${work}/${e} "export * from './main.js';\n")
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
