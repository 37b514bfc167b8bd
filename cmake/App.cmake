# The layers above the parsing library, each a target that links only what its layer may use
# (quorlen_layer: the layer table, see cmake/Layers.cmake):
#   quorlen_runner  the local runner and the run outcome: Qt Core only
#   quorlen_core  view model, models, the SSH runner, utils: Qt Core only (no Gui, no Widgets)
#   App           the screens and CommandApp, on quorlen_core, Qt Widgets and Qt Charts (the plots)
# Sources are listed, not globbed, so a new file is placed in a layer on purpose. Headers of
# QObject classes are listed so that AUTOMOC sees them.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Charts Concurrent DBus Network Test)
find_package(QCoro6 REQUIRED COMPONENTS Core)
find_package(Qt6Keychain REQUIRED)
find_package(libssh REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(quorlen_runner SHARED
  src/services/command_runner.cpp src/services/command_runner.h
  src/services/output_reader.cpp src/services/output_reader.h
  src/services/run_outcome.cpp src/services/run_outcome.h
  src/utils/cancellation.cpp src/utils/cancellation.h
  src/utils/on_work_pool.h
  src/utils/system_error.cpp src/utils/system_error.h
  src/utils/utf8.cpp src/utils/utf8.h)
target_include_directories(quorlen_runner PUBLIC src)
set_target_properties(quorlen_runner PROPERTIES AUTOMOC ON)
# The parsing library for the project's one UTF-8 check (Qt-free, shared with quorlen-table).
target_link_libraries(quorlen_runner PUBLIC quorlen_parsing Qt6::Core QCoro6::Core)
quorlen_layer(quorlen_runner LAYERS quorlen_parsing USES Qt6::Core QCoro6::Core)
install(TARGETS quorlen_runner LIBRARY DESTINATION ${QUORLEN_PRIVATE_LIBDIR})

add_library(quorlen_core SHARED
  src/viewmodels/command_view_model.cpp src/viewmodels/command_view_model.h
  src/viewmodels/log_text.cpp src/viewmodels/log_text.h
  src/viewmodels/passphrase_prompt.h
  src/viewmodels/run_dispatcher.cpp src/viewmodels/run_dispatcher.h
  src/viewmodels/text_model.cpp src/viewmodels/text_model.h
  src/viewmodels/watch_ticks.cpp src/viewmodels/watch_ticks.h
  src/models/ansible_inventory.cpp src/models/ansible_inventory.h
  src/models/app_settings.cpp src/models/app_settings.h
  src/models/command_history.cpp src/models/command_history.h
  src/models/column_modes.cpp src/models/column_modes.h
  src/models/row_key_choices.cpp src/models/row_key_choices.h
  src/models/credential_store.cpp src/models/credential_store.h
  src/models/inventory_yaml.cpp src/models/inventory_yaml.h
  src/models/secret_record.cpp src/models/secret_record.h
  src/models/server_list.cpp src/models/server_list.h
  src/models/ssh_client_config.cpp src/models/ssh_client_config.h
  src/models/ssh_config.cpp src/models/ssh_config.h
  src/services/known_hosts_file.cpp src/services/known_hosts_file.h
  src/services/ssh_service.cpp src/services/ssh_service.h
  src/utils/allocator.cpp src/utils/allocator.h
  src/utils/data_file_notices.cpp src/utils/data_file_notices.h
  src/utils/host_key_notices.cpp src/utils/host_key_notices.h
  src/utils/deadline.cpp src/utils/deadline.h
  src/utils/file_utils.cpp src/utils/file_utils.h
  src/utils/json_document.cpp src/utils/json_document.h
  src/utils/ssh_patterns.cpp src/utils/ssh_patterns.h)
target_include_directories(quorlen_core PUBLIC src)
set_target_properties(quorlen_core PROPERTIES AUTOMOC ON)
target_link_libraries(quorlen_core PUBLIC quorlen_runner quorlen_parsing Qt6::Core Qt6::Concurrent QCoro6::Core
  qt6keychain ssh nlohmann_json::nlohmann_json)
# Lists the program's own credential items, which QtKeychain cannot do.
target_link_libraries(quorlen_core PRIVATE PkgConfig::LIBSECRET)
quorlen_layer(quorlen_core LAYERS quorlen_runner quorlen_parsing
  USES Qt6::Core Qt6::Concurrent QCoro6::Core qt6keychain ssh nlohmann_json::nlohmann_json PkgConfig::LIBSECRET)
install(TARGETS quorlen_core LIBRARY DESTINATION ${QUORLEN_PRIVATE_LIBDIR})

add_library(App SHARED
  src/main.cpp src/main.h
  src/ui/column_chooser_dialog.cpp src/ui/column_chooser_dialog.h
  src/ui/column_filter_dialog.cpp src/ui/column_filter_dialog.h
  src/ui/column_mode_switch.cpp src/ui/column_mode_switch.h
  src/ui/command_input.cpp src/ui/command_input.h
  src/ui/command_table.cpp src/ui/command_table.h
  src/ui/data_grid.cpp src/ui/data_grid.h
  src/ui/data_grid_header.cpp src/ui/data_grid_header.h
  src/ui/data_grid_model.cpp src/ui/data_grid_model.h
  src/ui/data_grid_view.cpp src/ui/data_grid_view.h
  src/ui/dialog_style.cpp src/ui/dialog_style.h
  src/ui/elided_label.cpp src/ui/elided_label.h
  src/ui/grid_export.cpp src/ui/grid_export.h
  src/ui/grid_selection_model.cpp src/ui/grid_selection_model.h
  src/ui/grid_status.cpp src/ui/grid_status.h
  src/ui/history_favorites_page.cpp src/ui/history_favorites_page.h
  src/ui/home_page.cpp src/ui/home_page.h
  src/ui/icons.cpp src/ui/icons.h
  src/ui/interval_dialog.cpp src/ui/interval_dialog.h
  src/ui/log_text_view.cpp src/ui/log_text_view.h
  src/ui/notice_bar.cpp src/ui/notice_bar.h
  src/ui/passphrase_dialog.cpp src/ui/passphrase_dialog.h
  src/ui/plot_window.cpp src/ui/plot_window.h
  src/ui/row_order.cpp src/ui/row_order.h
  src/ui/screen.h
  src/ui/server_runs_list.cpp src/ui/server_runs_list.h
  src/ui/ssh_import_dialog.cpp src/ui/ssh_import_dialog.h
  src/ui/ssh_settings_page.cpp src/ui/ssh_settings_page.h
  src/ui/terminal_log.cpp src/ui/terminal_log.h
  src/ui/theme.cpp src/ui/theme.h
  src/ui/tick_bar.cpp src/ui/tick_bar.h
  src/ui/title_bar.cpp src/ui/title_bar.h
  src/ui/toggle_switch.cpp src/ui/toggle_switch.h
  src/ui/resources.qrc)
set_target_properties(App PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(App PUBLIC quorlen_core Qt6::Widgets)
target_link_libraries(App PRIVATE quorlen_table_writers) # the grid's export
# The desktop portal's appearance setting.
target_link_libraries(App PRIVATE Qt6::DBus)
# The charts of a watch's values over its ticks.
target_link_libraries(App PUBLIC Qt6::Charts)
quorlen_layer(App LAYERS quorlen_core quorlen_runner quorlen_parsing quorlen_table_writers
  USES Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Charts Qt6::DBus Qt6::Concurrent QCoro6::Core)
install(TARGETS App LIBRARY DESTINATION ${QUORLEN_PRIVATE_LIBDIR})

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/host/CMakeLists.txt)
  add_subdirectory(host)
endif()
