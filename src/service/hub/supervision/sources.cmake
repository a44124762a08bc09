target_sources(tovra_supervision PRIVATE supervision/hash_gate.cpp)
