// "tulka print": the product's main job from the command line. A report data
// document goes through the ReportHost control as a page would send it, and
// the engine prints it; on the PDF printer the tool says where the PDF is.
#pragma once

int PrintMain(int argc, char** argv);
