#pragma once

// The stream URLs live with the cluster code, which builds the VNC and console URLs too.
#include "kube/K8sStreamURL.h"
