// config.cpp - placeholder
