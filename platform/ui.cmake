# Platform pieces of the windows: the user's interface language, handing
# folders and documents to the desktop, and following screen changes.
target_sources(tarvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UiLanguage.h
  ${CMAKE_CURRENT_LIST_DIR}/UiLanguage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DesktopOpen.h
  ${CMAKE_CURRENT_LIST_DIR}/DesktopOpen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenWatch.h
  ${CMAKE_CURRENT_LIST_DIR}/ScreenWatch.cpp
)
target_link_libraries(tarvo_platform PUBLIC Qt5::Gui)
