# corvane_library(NAME DIR [DEPS ...]): a static library of every .cpp in the folder.
function(corvane_library name)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(srcs)
        add_library(${name} STATIC ${srcs})
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${A_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${A_DEPS})
    endif()
endfunction()

# corvane_tests(NAME [DEPS ...]): one test binary of every .cpp in tests/, cases found by ctest.
function(corvane_tests name)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(NOT srcs OR CORVANE_FUZZ)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}")
    include(GoogleTest)
    # A parameterised case is named by its name generator, not by a print of its value.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
