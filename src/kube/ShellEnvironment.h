#pragma once

#include <chrono>

// Copies the environment of the user's login shell into this process, so that kubeconfig
// discovery and credential plugins see the same KUBECONFIG and PATH as a terminal. Called once
// at start-up on the main thread before QApplication exists: setting variables races with other
// threads that read the environment (only the log writer runs, and it reads none). Needs no
// application object. Blocks until the shell has ended or the time limit passed (the shell is
// then killed). Never fails: problems are logged under "Env" and the process keeps its
// own environment.
void importShellEnvironment(std::chrono::milliseconds timeLimit = std::chrono::seconds(10));
