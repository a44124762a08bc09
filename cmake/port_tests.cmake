# Suites that serve the control API on its fixed port run each in a network namespace of its
# own where scripts/private-network can make one (as root), side by side; elsewhere they take
# turns on the port. A Wine suite among them has a prefix of its own, whose server starts in
# that namespace: a prefix's server owns the sockets of its programs.
set(TOVRA_PRIVATE_NETWORK ${PROJECT_SOURCE_DIR}/scripts/private-network)
execute_process(COMMAND ${TOVRA_PRIVATE_NETWORK} --check RESULT_VARIABLE tovra_network_shared OUTPUT_QUIET ERROR_QUIET)

function(tovra_serves_on_the_port test)
  if(tovra_network_shared)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK port47890)
  endif()
endfunction()
