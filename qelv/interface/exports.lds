/* QELV_Segmentation is exported only under its decorated Windows name. */
"?QELV_Segmentation@@YGHXZ" = qelvSegmentationEntry;
