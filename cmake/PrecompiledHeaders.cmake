# Qt's headers that most units of the windows and the browser read, compiled
# once per build instead of once per unit.
set(KALU_WIDGET_HEADERS
  <QApplication> <QWidget> <QLabel> <QPushButton> <QListWidget> <QTreeWidget> <QLineEdit> <QMenu>
  <QMessageBox> <QPainter> <QStyle> <QTimer> <QFile> <QDir> <QUrl> <QNetworkAccessManager>
  <QNetworkReply> <QPrintDialog> <QPrinter> <QWebEnginePage> <QWebEngineView>)

# kalu_precompile_widget_headers(<first> [<target>...]): <first> compiles
# KALU_WIDGET_HEADERS for itself, and with GCC the other targets reuse what it
# compiled: GCC checks that their definitions agree and otherwise reads the
# headers itself. clang refuses any difference, so there each target compiles
# its own. Targets that do not exist in this build are passed over.
function(kalu_precompile_widget_headers first)
  target_precompile_headers(${first} PRIVATE ${KALU_WIDGET_HEADERS})
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      continue()
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_precompile_headers(${target} REUSE_FROM ${first})
    else()
      target_precompile_headers(${target} PRIVATE ${KALU_WIDGET_HEADERS})
    endif()
  endforeach()
endfunction()
