target_sources(tovra_control_api PRIVATE http/control_server.cpp)
