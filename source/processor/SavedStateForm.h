#pragma once

#include "processor/XmlContainerCheck.h"

namespace quenvar
{
// The document getStateInformation writes, the only one setStateInformation reads: the root
// "Quenvar" with "gainDb", and the parameter tree's "PARAM" entries with "id" and "value".
const XmlDocumentForm& savedStateForm();
} // namespace quenvar
