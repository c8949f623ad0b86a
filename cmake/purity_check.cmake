# brisel_check_purity()
#   Fails the configure step when a pure package reaches, through any chain
#   of links, a package that touches the machine or the network's download
#   libraries. The settings model, the rule tables, the filter and the query
#   path are linked as they are by both programs and by tools that must not
#   change the machine, so their whole link closure stays free of the
#   platform layer, the protections, the service, netsh, the machine
#   managers and the list downloader (curl and libarchive). The include
#   check (include_check.cmake) already ties every include to a link, so a
#   clean link closure also means no such header is included.
#   Needs include_check.cmake (_brisel_target_links).
#   Run once every package is defined; it first checks itself by adding a
#   link from brisel_config to brisel_platform and expecting a refusal.

# The packages that stay pure, and all they link.
set(BRISEL_PURE_PACKAGES
  config filter handler lists layout
  apprules pathrules extrules dohtable browsertable
  schedule lookalike providers remoteaccess safesearch decision domainset publicsuffix)

# What no pure package may reach.
set(BRISEL_IMPURE_LINKS
  brisel_platform brisel_guard brisel_winsvc brisel_netsh brisel_sysexe
  brisel_appblock brisel_pathblock brisel_netcfg brisel_dohguard brisel_browserlock
  brisel_extguard brisel_crx brisel_hostsguard brisel_egress brisel_webproxy
  brisel_configfile brisel_engineloop
  brisel_download brisel_lazylib CURL::libcurl LibArchive::LibArchive)

# Exceptions, per pure package: the query path's DNS-over-HTTPS upstream
# (dnsproxy) sends its queries through libcurl, opened on demand.
set(BRISEL_PURE_ALLOW_handler brisel_lazylib)

function(brisel_check_purity)
  _brisel_purity_problems("" problems)
  if(problems)
    message(FATAL_ERROR "Pure packages reach machine or download code through their links:${problems}")
  endif()
  # The check must see a link it was made to refuse.
  _brisel_purity_problems("brisel_config>brisel_platform" probe)
  if(NOT probe)
    message(FATAL_ERROR "The purity check missed a probe link from brisel_config to brisel_platform")
  endif()
endfunction()

# Problems as lines, one per pure package and forbidden link it reaches.
# extra: links "a>b" added to the graph for this run only.
function(_brisel_purity_problems extra out)
  set(problems "")
  foreach(pkg ${BRISEL_PURE_PACKAGES})
    if(NOT TARGET brisel_${pkg})
      continue()
    endif()
    _brisel_link_closure(brisel_${pkg} "${extra}" reached)
    foreach(bad ${BRISEL_IMPURE_LINKS})
      if(NOT bad IN_LIST reached OR bad IN_LIST BRISEL_PURE_ALLOW_${pkg})
        continue()
      endif()
      _brisel_link_chain(brisel_${pkg} "${extra}" ${bad} chain)
      string(APPEND problems "\n  brisel_${pkg} reaches ${bad}: ${chain}")
    endforeach()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

# Every target or library name reachable from target through links.
function(_brisel_link_closure target extra out)
  set(seen ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    _brisel_direct_links(${t} "${extra}" links)
    foreach(l ${links})
      if(NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The shortest chain of links from target to goal, as "a -> b -> goal".
function(_brisel_link_chain target extra goal out)
  set(queue ${target})
  set(seen ${target})
  set(chain_${target} ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t STREQUAL goal)
      break()
    endif()
    _brisel_direct_links(${t} "${extra}" links)
    foreach(l ${links})
      if(NOT l IN_LIST seen)
        list(APPEND seen ${l})
        list(APPEND queue ${l})
        set(chain_${l} "${chain_${t}} -> ${l}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${chain_${goal}}" PARENT_SCOPE)
endfunction()

# The names target links directly (its own targets' links only: imported
# libraries are leaves), plus the extra links that start at it.
function(_brisel_direct_links target extra out)
  set(links "")
  if(TARGET ${target})
    get_target_property(imported ${target} IMPORTED)
    if(NOT imported)
      _brisel_target_links(${target} links)
    endif()
  endif()
  foreach(e ${extra})
    if(e MATCHES "^${target}>(.+)$")
      list(APPEND links ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${links} PARENT_SCOPE)
endfunction()
