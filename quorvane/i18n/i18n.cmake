# The translation table: every assets/i18n/*.json file is merged and checked at build time by
# quorvane-i18n-gen (tools/i18n-gen) into static C++ data compiled into `quorvane_records`.
file(GLOB QUORVANE_I18N_TABLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/i18n/*.json)
list(SORT QUORVANE_I18N_TABLES)
set(QUORVANE_I18N_DATA ${CMAKE_CURRENT_BINARY_DIR}/generated/translation_table_data.cpp)
add_custom_command(
    OUTPUT ${QUORVANE_I18N_DATA}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND quorvane-i18n-gen --output ${QUORVANE_I18N_DATA} ${QUORVANE_I18N_TABLES}
    DEPENDS quorvane-i18n-gen ${QUORVANE_I18N_TABLES}
    COMMENT "Generating the translation table from assets/i18n"
    VERBATIM)
target_sources(quorvane_records PRIVATE ${QUORVANE_I18N_DATA})
# Generated data needs no precompiled Qt headers.
set_source_files_properties(${QUORVANE_I18N_DATA} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
