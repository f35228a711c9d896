# Read by ctest after the discovered tests: the ones that take over 20 s on a
# loaded or a 2-core machine carry the label slow too.
set_tests_properties(TempNameTest.NeverThroughAnExistingNameOrLink PROPERTIES LABELS "unit;slow")
