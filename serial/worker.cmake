# Serial port workers and the port monitor.
target_sources(tarvo_serial PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SerialWorker.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialWorker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComMonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/ComMonitor.cpp)
target_link_libraries(tarvo_serial PUBLIC tarvo_platform tarvo_consolewnd)
