# The application library App (view model, models, runners, screens) and the quorlen program.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Concurrent DBus Test)
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(Qt6Keychain REQUIRED)
find_package(libssh REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Headers are listed too, so AUTOMOC sees QObject classes that have no .cpp of their own.
file(GLOB QUORLEN_APP_SOURCES CONFIGURE_DEPENDS
  src/main.cpp src/main.h src/viewmodels/*.cpp src/viewmodels/*.h src/models/*.cpp src/models/*.h
  src/services/*.cpp src/services/*.h src/utils/*.cpp src/utils/*.h src/ui/*.cpp src/ui/*.h src/ui/*.qrc)
list(FILTER QUORLEN_APP_SOURCES EXCLUDE REGEX "src/services/(parser_factory|parsed_table)\\.(cpp|h)$")
add_library(App SHARED ${QUORLEN_APP_SOURCES})
target_include_directories(App PUBLIC src)
set_target_properties(App PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(App PUBLIC quorlen_parsing Qt6::Widgets Qt6::Concurrent Qt6::DBus QCoro6::Core
  qt6keychain ssh nlohmann_json::nlohmann_json)
# Lists the program's own credential items, which QtKeychain cannot do.
target_link_libraries(App PRIVATE PkgConfig::LIBSECRET)
install(TARGETS App LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/host/CMakeLists.txt)
  add_subdirectory(host)
endif()
