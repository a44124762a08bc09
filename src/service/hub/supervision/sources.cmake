# The managed-process supervision: portable logic, with the system's side in files named
# for the system.
target_sources(tovra_supervision PRIVATE
  supervision/command_line.cpp
  supervision/hash_gate.cpp
  supervision/managed_child.cpp
  supervision/output_capture.cpp
  supervision/tun_metric.cpp)

if(WIN32)
  set(supervision_system windows)
  target_sources(tovra_supervision PRIVATE supervision/create_process_windows.cpp)
  target_link_libraries(tovra_supervision PRIVATE bcrypt)
else()
  set(supervision_system posix)
  target_link_libraries(tovra_supervision PRIVATE tovra_crypto)
endif()
foreach(piece executable_file hidden_program managed_process pipe sha256)
  target_sources(tovra_supervision PRIVATE supervision/${piece}_${supervision_system}.cpp)
endforeach()
target_link_libraries(tovra_supervision PUBLIC Threads::Threads)
