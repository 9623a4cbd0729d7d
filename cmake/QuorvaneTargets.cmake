# Shared helpers for the project's targets.

# Sources of a folder tree: every .cpp/.h below DIR, picked up again when files are added.
function(quorvane_collect_sources out dir)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(quorvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Precompiled headers of a target: the headers most of its sources include, parsed once per target instead of once
# per source. Clang stamps a precompiled header with its build time unless told not to, and ccache could then never
# reuse what was compiled with it. -Winvalid-pch reports a source that could not use it.
function(quorvane_pch target)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
endfunction()

# Common precompiled headers for Qt-heavy targets.
function(quorvane_qt_pch target)
    quorvane_pch(${target}
        <QtCore/QObject> <QtCore/QString> <QtCore/QList> <QtCore/QHash> <QtCore/QJsonObject>
        <QtCore/QJsonArray> <QtCore/QJsonValue> <QtCore/QPointer> <QtCore/QTimer>
        <QtGui/QPainter> <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QBoxLayout>
        <functional> <memory> <optional> <vector>)
endfunction()

# quorvane_test_program(NAME SOURCES a.cpp b.cpp LIBS lib...): a QtTest program with Qt's test and widget libraries,
# the given libraries and the source and tests folders to include from. The test build
# (tests/) and the sanitized build (fuzz/) both declare their test programs with it and add their own settings.
function(quorvane_test_program name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE Qt6::Test Qt6::Widgets Qt6::Network ${T_LIBS})
    # Programs with the application's map take its tiles from the development placement (no public service). The
    # placement is compiled once and its object linked into each of them: linked as an object rather than from an
    # archive, its startup function is always kept.
    if("quorvane" IN_LIST T_LIBS)
        if(NOT TARGET quorvane_test_map_tiles)
            add_library(quorvane_test_map_tiles OBJECT ${CMAKE_SOURCE_DIR}/tests/development_map_tiles.cpp)
            set_target_properties(quorvane_test_map_tiles PROPERTIES AUTOMOC OFF)
            target_compile_definitions(quorvane_test_map_tiles PRIVATE
                QUORVANE_TEST_MAP_TILES_URL="${QUORVANE_TEST_MAP_TILES_URL}"
                QUORVANE_TEST_MAP_TILES_BACKEND="${QUORVANE_TEST_MAP_TILES_BACKEND}")
            target_link_libraries(quorvane_test_map_tiles PRIVATE quorvane)
            quorvane_warnings(quorvane_test_map_tiles)
        endif()
        target_sources(${name} PRIVATE $<TARGET_OBJECTS:quorvane_test_map_tiles>)
    endif()
    quorvane_warnings(${name})
endfunction()
