# Serial ports: arrival and removal notifications, and whether a port is held
# open by some program.
target_sources(tarvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PortNotifier.h
  ${CMAKE_CURRENT_LIST_DIR}/PortBusy.h)
if(UNIX)
  target_sources(tarvo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PortNotifier_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortBusy_linux.cpp)
  target_link_libraries(tarvo_platform PUBLIC PkgConfig::UDEV)
endif()
