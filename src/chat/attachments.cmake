# PDF attachments contribute their text through QtPdf, in a helper program
# the loader starts with a minimal environment and bounds in time, address
# space and output (see pdftext/main.cpp and MobileAttachmentLoaderPdf.h). The loader
# finds the helper beside the running program, else where this build put it.
add_executable(brivel-pdf-text ${CMAKE_CURRENT_SOURCE_DIR}/pdftext/main.cpp)
target_link_libraries(brivel-pdf-text PRIVATE Qt6::Pdf Qt6::Core brivel_warnings)
add_dependencies(brivel_chat brivel-pdf-text)
target_compile_definitions(brivel_chat PRIVATE BRIVEL_PDF_TEXT_HELPER="$<TARGET_FILE:brivel-pdf-text>")
# Text files in legacy encodings are recognised and converted through ICU.
target_link_libraries(brivel_chat PRIVATE ICU::i18n ICU::uc)
