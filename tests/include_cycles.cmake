# The engine's components never include each other in a cycle.
add_test(NAME engine_include_cycles COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-include-cycles)
set_tests_properties(engine_include_cycles PROPERTIES LABELS engine)
