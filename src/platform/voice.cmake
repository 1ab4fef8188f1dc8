# Audio output, microphone capture and the speech-recognition layer.
target_link_libraries(brivel_platform PUBLIC Qt6::Multimedia)
