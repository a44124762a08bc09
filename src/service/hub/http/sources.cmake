target_sources(tovra_control_api PRIVATE
  handlers.cpp
  http/connection_workers.cpp
  http/control_server.cpp
  http/http1_session.cpp
  http/http2_session.cpp
  http/http_date.cpp
  http/routes.cpp
  http/start_params.cpp)
if(WIN32)
  target_sources(tovra_control_api PRIVATE free_memory_windows.cpp http/listener_windows.cpp)
else()
  target_sources(tovra_control_api PRIVATE free_memory_posix.cpp http/listener_posix.cpp)
endif()
