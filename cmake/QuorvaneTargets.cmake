# Shared helpers for the project's targets.

# Sources of a folder tree: every .cpp/.h below DIR, picked up again when files are added.
function(quorvane_collect_sources out dir)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(quorvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Common precompiled headers for Qt-heavy targets.
function(quorvane_qt_pch target)
    target_precompile_headers(${target} PRIVATE
        <QtCore/QObject> <QtCore/QString> <QtCore/QList> <QtCore/QHash> <QtCore/QJsonObject>
        <QtCore/QJsonArray> <QtCore/QJsonValue> <QtCore/QPointer> <QtCore/QTimer>
        <QtGui/QPainter> <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QBoxLayout>
        <functional> <memory> <optional> <vector>)
endfunction()
