# On-device speech recognition: whisper.cpp (over llama.cpp's ggml) and
# ICU's transforms.
target_link_libraries(brivel_platform PRIVATE brivel_whisper ICU::i18n)
