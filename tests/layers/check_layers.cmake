# Checks that the product folders use one another only downwards:
#   platform  <-  log  <-  config  <-  UsbBoot  <-  serial  <-  records  <-  burn  <-  ui  <-  app
# A folder may include its own headers and those of the folders before it in
# that order; an include of a folder after it fails the check with the file
# and the line.
#
#   cmake -DSOURCE_DIR=<project root> -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(folders platform log config UsbBoot serial records burn ui app)

set(failures "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z]+)/.*$" "\\1" used "${line}")
      if(used STREQUAL folder)
        continue()
      endif()
      list(FIND folders ${used} known)
      if(known LESS 0)
        continue()   # not a product folder (a generated or third-party path)
      endif()
      list(FIND folders ${folder} mine)
      if(known GREATER mine)
        string(STRIP "${line}" line)
        list(APPEND failures "${source}: ${line}  (${folder}/ may not use ${used}/)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes against the folder order:\n  ${text}")
endif()
message(STATUS "Every product folder uses only the folders below it.")
