# Fast file copy used when staging image sets, and the opening of files that
# operators and boards name (regular files only, never blocking).
target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileCopy.h
  ${CMAKE_CURRENT_LIST_DIR}/RegularFile.h ${CMAKE_CURRENT_LIST_DIR}/RegularQFile.h)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileCopy_linux.cpp)
else()
  target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileCopy_qt.cpp)
endif()
if(UNIX)
  target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RegularFile_posix.cpp)
else()
  target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RegularFile_qt.cpp)
endif()
