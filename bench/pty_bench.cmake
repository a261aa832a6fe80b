# The whole program on a pseudo-terminal beside cat: throughput, line latency
# and idle cost. Without the program target it still builds, and then wants
# the program's path on its command line.
add_executable(scrivlet_pty_bench
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/readers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/throughput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/latency.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/idle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/publish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/soak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pty_bench/report.cpp
)
target_include_directories(scrivlet_pty_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(scrivlet_pty_bench PRIVATE scrivlet_mqtt_test_support scrivlet_test_support
  scrivlet_warnings)
if(TARGET scrivlet)
  target_compile_definitions(scrivlet_pty_bench PRIVATE SCRIVLET_PROGRAM="$<TARGET_FILE:scrivlet>")
  # The path compiled in must name a program that is up to date.
  add_dependencies(scrivlet_pty_bench scrivlet)
endif()
if(TARGET scrivlet_publisher_module)
  target_compile_definitions(scrivlet_pty_bench PRIVATE
    SCRIVLET_PUBLISHER_MODULE="$<TARGET_FILE:scrivlet_publisher_module>")
  add_dependencies(scrivlet_pty_bench scrivlet_publisher_module)
endif()
