#pragma once

// Every output folder of a run is held open until it ends, so a batch over many folders needs
// many descriptors: the soft limit is raised to the hard one, as far as the system lets it.
void RaiseDescriptorLimit();
