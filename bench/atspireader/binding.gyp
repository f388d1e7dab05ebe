# What a Linux read is held against in a browser: a screen reader's way of
# reading the selection over libatspi (bench/atspireader/atspireader.cc).
{
  'targets': [
    {
      'target_name': 'atspireader',
      'sources': ['atspireader.cc'],
      'include_dirs': ["<!(node -p \"require('node-addon-api').include_dir\")"],
      'defines': ['NAPI_VERSION=1', 'NAPI_CPP_EXCEPTIONS'],
      'cflags!': ['-fno-exceptions'],
      'cflags_cc!': ['-fno-exceptions', '-std=gnu++14'],
      'cflags': ['<!@(pkg-config --cflags atspi-2)'],
      'cflags_cc': ['-std=c++17', '-fexceptions', '-fvisibility=hidden'],
      'libraries': ['<!@(pkg-config --libs atspi-2)'],
    },
  ],
}
