# Fast file copy used when staging image sets.
target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileCopy.h)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileCopy_linux.cpp)
else()
  target_sources(tarvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileCopy_qt.cpp)
endif()
