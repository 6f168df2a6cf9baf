// Process entry: hands over to JUCE's application runner, whose result is the exit code.
#include "app/PellimoreApplication.h"

START_JUCE_APPLICATION(pellimorejuceApplication)
