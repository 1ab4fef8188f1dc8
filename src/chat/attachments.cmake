# PDF attachments contribute their text through QtPdf.
target_link_libraries(brivel_chat PRIVATE Qt6::Pdf)
