# The device console window: one board's console output, used by the trackers.
add_library(tarvo_consolewnd STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLogWnd.h
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLogWnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UsbBootClientLogWnd.ui)
target_include_directories(tarvo_consolewnd PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarvo_consolewnd PUBLIC Qt5::Widgets)
