# Others build on the installed tree: the example host of tests/install.
if(NOT MV_SANITIZE)
  add_test(NAME install.example
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install/check_example.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_C_COMPILER})
endif()
