# Device burn trackers (ComClient) and their row form.
target_sources(tarvo_serial PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BurnOutcome.h
  ${CMAKE_CURRENT_LIST_DIR}/BurnRules.h
  ${CMAKE_CURRENT_LIST_DIR}/BurnRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OperType.h
  ${CMAKE_CURRENT_LIST_DIR}/ComClient.h
  ${CMAKE_CURRENT_LIST_DIR}/ComClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ComClient.ui
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleText.h
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleText.cpp)
target_link_libraries(tarvo_serial PUBLIC tarvo_consolewnd tarvo_usbledger tarvo_log Threads::Threads)
