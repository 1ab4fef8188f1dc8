#pragma once
// "brivel-mobile install-speech-model": downloads and checks the on-device
// speech model on the terminal, without a window.
namespace brivel {

// Runs the install in a core application of its own; returns the exit
// status (0: installed or already there).
int runSpeechModelInstall(int argc, char **argv);

} // namespace brivel
