# The library's sources, read by the Linux build (CMakeLists.txt) and the
# Windows one (windows/CMakeLists.txt), so that a file added here reaches both.
# Sets, as absolute paths:
#   GATEKIN_LIBRARY_SOURCES     the logic and the store, with this platform's locale
#   GATEKIN_AUTOMATION_SOURCES  the automation server of Gatekin.dll (Windows only)
get_filename_component(gatekin_source_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(GATEKIN_LIBRARY_SOURCES
  accounts/accounts.cpp
  dispatch/methods.cpp
  foundation/conversions.cpp
  foundation/dates.cpp
  foundation/error.cpp
  foundation/value.cpp
  maintenance/password.cpp
  maintenance/users.cpp
  rules/composition.cpp
  rules/reuse.cpp
  signin/counters.cpp
  signin/verify.cpp
  store/call.cpp
  store/connect_text.cpp
  store/connection_cache.cpp
  store/connection.cpp
  store/driver.cpp
  store/identifiers.cpp
  store/intact.cpp
  store/odbc_seam.cpp
  store/statement.cpp
  store/watchdog.cpp
)
# The user's locale: ICU's on Linux, the system's regional settings on Windows.
if(WIN32)
  list(APPEND GATEKIN_LIBRARY_SOURCES foundation/locale_win.cpp)
else()
  list(APPEND GATEKIN_LIBRARY_SOURCES foundation/locale.cpp)
endif()
list(TRANSFORM GATEKIN_LIBRARY_SOURCES PREPEND ${gatekin_source_root}/)

set(GATEKIN_AUTOMATION_SOURCES
  automation/adapter.cpp
  automation/server.cpp
  automation/variant.cpp
  automation/gatekin.rc
  automation/gatekin.def
)
list(TRANSFORM GATEKIN_AUTOMATION_SOURCES PREPEND ${gatekin_source_root}/)
