# Included by bundle.cmake: writes work/index.html from DIR's, its style
# sheets joined in their order into work/page.css and linked as that one
# sheet, so the page waits on one fetch for its look rather than one a
# sheet. Each sheet's url()s name files beside it, as they do beside the
# joined one.
file(READ ${DIR}/index.html page)
string(REGEX MATCHALL "<link rel=\"stylesheet\" href=\"[^\"]+\">\n" links "${page}")
if(NOT links)
  message(FATAL_ERROR "index.html links no style sheet")
endif()
set(joined "")
foreach(link ${links})
  string(REGEX REPLACE ".*href=\"([^\"]+)\".*" "\\1" sheet "${link}")
  file(READ ${DIR}/${sheet} text)
  string(APPEND joined "/* ${sheet} */\n${text}")
endforeach()
# The first link stands for them all, in its place.
list(POP_FRONT links first)
string(REPLACE "${first}" "<link rel=\"stylesheet\" href=\"page.css\">\n" page "${page}")
foreach(link ${links})
  string(REPLACE "${link}" "" page "${page}")
endforeach()
file(WRITE ${work}/page.css "${joined}")
file(WRITE ${work}/index.html "${page}")
