# The folders' layers: each source folder may include only the folders it is allowed to use,
# and each of those must stand before it in this list, so the folder graph has no cycle.
# Qt is for the view, its drawings and the console program alone.
#
#   cmake -DSOURCE_DIR=<project> -P check_layers.cmake
#
# A new source folder must be given its place here before it can be used.

cmake_minimum_required(VERSION 3.25)

# Bottom to top: FOLDER:USES,USES,...
set(layers
  # shared below everything
  "common:"
  "controller:"
  # the console
  "kit:"
  "link:common,kit"
  "forms:kit,link"
  "data:controller,forms,kit,link"
  "dialogs:data,forms,kit,link"
  "app:data,dialogs,forms,kit,link"
  "view:kit"
  "assets:"
  "console:app,kit,view"
  # the dispatch server
  "history:controller"
  "sim:controller"
  "http:common"
  "audit:http"
  "auth:http"
  "gateway:sim"
  "config:gateway,http,sim"
  "methods:audit,auth,common,config,gateway,http,sim"
  "poller:controller,gateway,history"
  "cluster:auth,gateway,history,poller"
  "webapi:audit,auth,common,controller,history,http,poller"
  "lwm2m:common,controller,gateway,sim"
  "simserve:common,controller,gateway,http,lwm2m,sim"
  "server:audit,auth,cluster,common,config,controller,gateway,history,http,lwm2m,methods,poller,simserve,webapi,sim")
set(qt_allowed view console assets)
# Not code of the programs: tests, benchmarks, fuzz targets, packaging, the web front end.
set(not_layers tests bench fuzz packaging web build scripts)

set(problems "")
set(placed "")
foreach(entry IN LISTS layers)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(LENGTH parts n)
  set(uses "")
  if(n GREATER 1)
    list(GET parts 1 uses_text)
    string(REPLACE "," ";" uses "${uses_text}")
  endif()
  foreach(used IN LISTS uses)
    if(NOT used IN_LIST placed)
      list(APPEND problems "${folder} may use ${used}, which is not below it")
    endif()
  endforeach()
  set(uses_${folder} ${uses})
  list(APPEND placed ${folder})
endforeach()

# Every folder with C++ sources has its place.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SOURCE_DIR}/${entry} AND NOT entry MATCHES "^\\." AND NOT entry IN_LIST not_layers)
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${entry}/*.h ${SOURCE_DIR}/${entry}/*.cpp)
    if(sources AND NOT entry IN_LIST placed)
      list(APPEND problems "${entry}/ has sources but no place among the layers")
    endif()
  endif()
endforeach()

foreach(folder IN LISTS placed)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      if(line MATCHES "#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/")
        set(target ${CMAKE_MATCH_1})
        if(NOT target STREQUAL folder AND NOT target IN_LIST uses_${folder})
          list(APPEND problems "${shown} includes ${target}/, which ${folder}/ may not use")
        endif()
      endif()
      if(line MATCHES "#[ \t]*include[ \t]*<Q[A-Za-z]*[>/]" AND NOT folder IN_LIST qt_allowed)
        list(APPEND problems "${shown} includes Qt, which only the view, its drawings and the console program may")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layers broken:\n  ${text}")
endif()
list(LENGTH placed count)
message(STATUS "${count} folders, each using only folders below it")
