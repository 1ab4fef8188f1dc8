# Voice: audio layers, the hub speech client, read-aloud and voice calls.
brivel_add_test(NAME tst_voiceaudio
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_voiceaudio.cpp ${CMAKE_CURRENT_LIST_DIR}/WavBuilder.h
  LIBS brivel_platform)
brivel_add_test(NAME tst_voiceservice
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_voiceservice.cpp ${CMAKE_CURRENT_LIST_DIR}/WavBuilder.h
  LIBS brivel_voice brivel_hubdouble)
brivel_add_test(NAME tst_speechcontroller
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_speechcontroller.cpp ${CMAKE_CURRENT_LIST_DIR}/WavBuilder.h
    ${CMAKE_CURRENT_LIST_DIR}/RecordingAudioSession.h
  LIBS brivel_voice brivel_hubdouble)
brivel_add_test(NAME tst_voicecall
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_voicecall.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingAudioSession.h
  LIBS brivel_voice)
